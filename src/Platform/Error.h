#pragma once

#include <stdexcept>
#include <string>

namespace Platform {

// An error reported by a platform service (a launch that failed, a capture that could not be made). The core
// passes it on unchanged; it is never a user-facing sentence.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Platform
