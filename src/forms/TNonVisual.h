// SPDX-License-Identifier: Apache-2.0
#pragma once
// A component with no place on screen, such as the UDP listener, held by its
// window like any element. The component comes from a layer that knows
// nothing of form elements, so it is wrapped rather than derived.

#include <utility>

#include "forms/TObject.h"

template <typename Component>
class TNonVisual : public TObject {
 public:
  template <typename... Arguments>
  explicit TNonVisual(Arguments&&... arguments)
      : component_(std::forward<Arguments>(arguments)...) {}

  Component& Get() { return component_; }

  // A component that can be switched on is switched off before the window
  // releases any element: a listener still on delivers its pending read
  // events while it switches off, and those reach the other elements.
  void BeforeRelease() override {
    if constexpr (requires { component_.SetActive(false); }) component_.SetActive(false);
  }

 private:
  Component component_;
};
