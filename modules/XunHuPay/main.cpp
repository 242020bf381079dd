// The XunHuPay payment module program: one request per process.
#include "modules/XunHuPay/xunhupay.h"
#include "modules/common/module_frame.h"

int main(int argc, char** argv) { return modules::common::RunModule(argc, argv, "XunHuPay", xunhupay::Action); }
