#pragma once

#include <string>

namespace orvane::service {

// An error the host reports for an operation it refused.
struct HostError {
    std::string localizedDescription;
};

}  // namespace orvane::service
