// quarrymint-vz: the VM helper, one process per running local workstation.
#include "vmhelper/process/helper_process.h"

int main(int argc, char** argv) { vz::runHelper(argc, argv); }
