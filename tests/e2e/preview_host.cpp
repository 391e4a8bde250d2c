// The application with a test page in place of the interface (the preview_e2e_assets it links), for the preview
// views' road. Telemetry stays as the app sets it up: signed out, its follower keeps it off, and the road reads the
// app's refusals from standard error instead.
#include "src/shell/run.hpp"

int main(int argc, char** argv) { return lib::run(argc, argv); }
