#pragma once
// What the program sets up once, before it serves: the HTTP client library,
// the installation's secrets and trusted proxies from conf/app.conf, and the
// session collector.
namespace zdbilling {

// Before any thread starts and before start-up reads the database.
void SetUpSharedServices();

}  // namespace zdbilling
