#include "base/Error.h"

namespace tolmi {

std::string_view error_code_name(ErrorCode code)
{
    switch (code) {
    case ErrorCode::InvalidArgument: return "InvalidArgument";
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::PermissionDenied: return "PermissionDenied";
    case ErrorCode::FailedPrecondition: return "FailedPrecondition";
    case ErrorCode::Unavailable: return "Unavailable";
    case ErrorCode::Internal: return "Internal";
    case ErrorCode::Unimplemented: return "Unimplemented";
    }
    return "Unknown";
}

}
