#pragma once
// A visitor made of lambdas, one per alternative: std::visit(base::Overloaded{[](A&) {...}, [](B&) {...}}, v).

namespace platform::base {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace platform::base
