// zdmoneycheck [--save-baseline FILE | --baseline FILE]
// Audits the books of the database that conf/app.conf ([mysql]) in the
// working directory names: prints every broken money or counter rule (see
// money_check.h) and a closing count. Exit status 0 when every rule holds,
// 1 when something is broken, 2 when the database cannot be read.
// --save-baseline records where stock and coupon limits stand now, so that
// a later run with --baseline also checks how they moved since.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "baselib/mysql/mysql.h"
#include "zdbilling/tools/money_check.h"

namespace mc = zdbilling::moneycheck;

int main(int argc, char** argv) {
  std::string save, load;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--save-baseline" || arg == "--baseline") && i + 1 < argc) {
      (arg == "--baseline" ? load : save) = argv[++i];
    } else {
      std::cerr << "usage: zdmoneycheck [--save-baseline FILE | --baseline FILE]" << std::endl;
      return 2;
    }
  }
  if (std::string err = baselib::mysql::InitDB(); !err.empty()) {
    std::cerr << "zdmoneycheck: " << err << std::endl;
    return 2;
  }
  if (!save.empty()) {
    std::string error;
    mc::Baseline baseline = mc::TakeBaseline(error);
    if (!error.empty()) {
      std::cerr << "zdmoneycheck: " << error << std::endl;
      return 2;
    }
    std::ofstream(save, std::ios::trunc) << mc::BaselineText(baseline);
  }
  mc::Baseline baseline;
  if (!load.empty()) {
    std::ifstream in(load);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !mc::ParseBaseline(text.str(), baseline)) {
      std::cerr << "zdmoneycheck: cannot read the baseline " << load << std::endl;
      return 2;
    }
  }
  mc::Report report = mc::Check(load.empty() ? nullptr : &baseline);
  std::cout << mc::ReportText(report);
  if (!report.error.empty()) return 2;
  return report.breaks.empty() ? 0 : 1;
}
