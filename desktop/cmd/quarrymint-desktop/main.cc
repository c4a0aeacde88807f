// quarrymint-desktop: the Quarrymint desktop application.
#include "desktop/cmd/quarrymint-desktop/run.h"

int main(int argc, char** argv) { return qm::quarrymint_desktop::Main(argc, argv); }
