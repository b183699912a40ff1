#version 450

// The toolkit's colours are sRGB values, while the sRGB attachment expects linear ones: decode them
// here, or every colour would come out lighter than asked for.
layout(set = 0, binding = 0) uniform sampler2D font_texture;

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;

layout(location = 0) out vec4 f_color;

vec3 srgb_to_linear(vec3 c) {
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThanEqual(c, vec3(0.04045)));
}

void main() {
    f_color = vec4(srgb_to_linear(v_color.rgb), v_color.a) * texture(font_texture, v_uv);
}
