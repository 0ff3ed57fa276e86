// EFI_STATUS values used by the modules. A status is a plain value: the set is not closed, and an
// error is any value with the top bit set.
#pragma once

#include "base_types.h"

using EFI_STATUS = UINTN;

inline constexpr EFI_STATUS STATUS_ERROR_BIT = EFI_STATUS(1) << (sizeof(EFI_STATUS) * 8 - 1);

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = STATUS_ERROR_BIT | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = STATUS_ERROR_BIT | 3;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = STATUS_ERROR_BIT | 5;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = STATUS_ERROR_BIT | 9;
inline constexpr EFI_STATUS EFI_NOT_FOUND = STATUS_ERROR_BIT | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = STATUS_ERROR_BIT | 15;
inline constexpr EFI_STATUS EFI_NOT_STARTED = STATUS_ERROR_BIT | 19;
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = STATUS_ERROR_BIT | 20;
// What a vault operation returns when the vault never wrote its result.
inline constexpr EFI_STATUS STATUS_NOT_ANSWERED = ~EFI_STATUS(0);

// The two readings of a status. They differ on a warning (top bit clear, not 0): IsError does not
// count it as a failure, IsSuccess does not count it as success.
inline constexpr bool IsError(EFI_STATUS Status) { return (Status & STATUS_ERROR_BIT) != 0; }
inline constexpr bool IsSuccess(EFI_STATUS Status) { return Status == EFI_SUCCESS; }
