/*
 * Hands the request map to the network layer's function of the same name, adding nothing.
 */
#include "web/rModule/module_post.h"

namespace rModule {

baselib::network::HttpResult ModulePostData(const std::string& url, const baselib::network::FormFields& fields,
                                            int timeoutSeconds) {
  return baselib::network::ModulePostData(url, fields, timeoutSeconds);
}

}  // namespace rModule
