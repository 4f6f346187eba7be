#pragma once
// Starting a downloaded, already verified update package.

#include <string>

#include "base/result.h"

namespace nerolan {

enum class PackageKind {
  Exe,    // an installer program, started as it is
  Msi,    // a Windows Installer package, started through the system's msiexec.exe
  Other,  // anything else: never started
};

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // Starts the installer of the package at `path` and answers once it has started (the
  // caller then ends the program, so that the installer can replace it). On a system where
  // updates do not install, answers its error without starting anything.
  virtual Status start(const std::string& path, PackageKind kind) = 0;
};

}  // namespace nerolan
