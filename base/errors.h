// Windows error codes the core reasons about. Ports hand back the raw code so
// that the ladders can tell, for example, a sharing violation from a refusal.
#pragma once
#include <cstdint>

namespace zorva::err {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kKeyDeleted = 1018;
inline constexpr uint32_t kCancelled = 1223;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kServiceMarkedForDelete = 1072;
inline constexpr uint32_t kNotAllAssigned = 1300;
inline constexpr uint32_t kPrivilegeNotHeld = 1314;
inline constexpr uint32_t kGenFailure = 31;
}  // namespace zorva::err
namespace zorva::err {
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kDirectoryInvalid = 267;
}  // namespace zorva::err
namespace zorva::err {
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
}  // namespace zorva::err
