// Simulated outside pages: the WeChat sign-in phone, the phone's text messages, the
// advertisement that earns points, the payment pages, and the public website and
// customer-service pages.
#pragma once

namespace lumora::service {

class Service;

void register_pages(Service& service);

}  // namespace lumora::service
