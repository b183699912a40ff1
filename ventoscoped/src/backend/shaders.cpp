// The shaders' SPIR-V, as glslc wrote it at build time.
#include "render_loop.hpp"

namespace ventoscoped::backend {

namespace {
// Bakes four SPIR-V modules into the program as constant word arrays and hands each out as a span,
// so no shader file is read at run time.
constexpr std::uint32_t kTriangleVert[] =
#include "triangle.vert.inc"
    ;
constexpr std::uint32_t kTriangleFrag[] =
#include "triangle.frag.inc"
    ;
constexpr std::uint32_t kGuiVert[] =
#include "gui.vert.inc"
    ;
constexpr std::uint32_t kGuiFrag[] =
#include "gui.frag.inc"
    ;
} // namespace

// The span covers static storage, so callers may keep it.
std::span<const std::uint32_t> triangle_vertex_shader() {
    return kTriangleVert;
}
std::span<const std::uint32_t> triangle_fragment_shader() {
    return kTriangleFrag;
}
std::span<const std::uint32_t> gui_vertex_shader() {
    return kGuiVert;
}
std::span<const std::uint32_t> gui_fragment_shader() {
    return kGuiFrag;
}

} // namespace ventoscoped::backend
