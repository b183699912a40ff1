// One visitor out of several lambdas, for std::visit over the error enums.
#pragma once

namespace ventocore {

template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace ventocore
