// lumora-service: the local replacement of Lumora's remote service.
#include "app/clock.hpp"
#include "app/launch.hpp"

int main(int argc, char** argv) {
  lumora::service::SystemClock clock;
  return lumora::service::service_main(argc, argv, clock);
}
