// The service's main, shared by the shipped executable and the test build (which reads
// a movable clock and may add routes of its own).
#pragma once

#include <functional>

#include "app/clock.hpp"

namespace lumora::service {

class Service;

int service_main(int argc, char** argv, const Clock& clock,
                 const std::function<void(Service&)>& extra_routes = {});

}  // namespace lumora::service
