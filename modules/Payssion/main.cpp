// The Payssion payment module program: one request per process.
#include "modules/Payssion/payssion.h"
#include "modules/common/module_frame.h"

int main(int argc, char** argv) { return modules::common::RunModule(argc, argv, "Payssion", payssion::Action); }
