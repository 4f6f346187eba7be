/*
 * Refuses every package install on Linux with one fixed error.
 */
#include "platform/posix/posix_platform.h"

namespace nerolan::posix {

Status PackageInstallerImpl::start(const std::string&, PackageKind) { return fail(kLinuxInstallError); }

}  // namespace nerolan::posix
