// Papers, folders, dashboard cards, categories and dictionaries.
#pragma once

namespace lumora::service {

class Service;

void register_paper_routes(Service& service);

}  // namespace lumora::service
