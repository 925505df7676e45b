#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolmi {

enum class ErrorCode {
    InvalidArgument,
    NotFound,
    PermissionDenied,
    FailedPrecondition,
    Unavailable,
    Internal,
    Unimplemented,
};

std::string_view error_code_name(ErrorCode code);

// The message is what the page sees as the rejection text, so it must never carry a secret.
struct Error {
    ErrorCode code { ErrorCode::Internal };
    std::string message;
};

template<typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(ErrorCode code, std::string message)
{
    return std::unexpected<Error>(Error { code, std::move(message) });
}

}
