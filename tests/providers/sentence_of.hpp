#pragma once

#include <string>

#include "shell/app.hpp"

// The CommandError sentence that fn ends with, or "(no error)".
template <class Fn>
std::string sentence_of(Fn fn) {
  try {
    fn();
  } catch (const shell::CommandError& e) {
    return e.what();
  }
  return "(no error)";
}
