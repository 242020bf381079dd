#include "web/Ajax/ajax.h"

namespace Ajax {

void Action(baselib::http::ResponseWriter&, baselib::http::Request&, const std::string&) {}

std::string GetAjax(const std::string&, const std::string&, bool, bool, bool, const std::string&, const std::string&,
                    const std::string&, baselib::http::ResponseWriter&, baselib::http::Request&) {
  return "";
}

void InlineSave(baselib::http::ResponseWriter&, baselib::http::Request&) {}

}  // namespace Ajax
