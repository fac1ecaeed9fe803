// Puts the process in the Turkish locale, where the C library's tolower leaves a
// capital I as it is, for as long as it lives; the C locale comes back after.
// Where the system has no such locale it is made with localedef in a temporary
// folder (LOCPATH); where that cannot be done, active() is false.
#pragma once

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

class TurkishLocale {
 public:
  TurkishLocale() {
    if (!std::setlocale(LC_ALL, kName)) {
      dir_ = std::filesystem::temp_directory_path() / ("pw-locale-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir_);
      const std::string make = "localedef -i tr_TR -f UTF-8 '" + (dir_ / kName).string() + "' >/dev/null 2>&1";
      [[maybe_unused]] const int status = std::system(make.c_str());  // warnings exit non-zero, yet make it
      ::setenv("LOCPATH", dir_.c_str(), 1);
      std::setlocale(LC_ALL, kName);
    }
    // Asked at run time and against 'i': the compiler takes tolower as the C
    // locale's and would fold both a constant argument and a test for 'I'.
    volatile int capital = 'I';
    active_ = std::tolower(capital) != 'i';
  }
  ~TurkishLocale() {
    std::setlocale(LC_ALL, "C");
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;

  bool active() const { return active_; }

 private:
  static constexpr const char* kName = "tr_TR.UTF-8";
  std::filesystem::path dir_;
  bool active_ = false;
};
