#pragma once
// What the console's browser journeys share: a fresh install served by the
// real server with every area wired as the program wires it, and the
// administrator's two passwords set to known values, so that a journey
// signs in through the pages.
#include <memory>
#include <string>

#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/journey.h"
#include "tests/zdbilling/client_area_support.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/process.h"

namespace zdtest {

inline constexpr char kJourneyAdmin[] = "admin";
inline constexpr char kJourneyAdminPassword[] = "Admin-pass1";
inline constexpr char kJourneyAdminSecond[] = "Second-pass1";

// Every area wired as the program wires it, for a database installed
// otherwise (by the zdinstall program, for instance).
inline void RegisterJourneyAreas() {
  zdbilling::RegisterProcessHandlers();
  zdbilling::RegisterConsoleHandlers();
  rUser::RegisterEntryPoints();
  zdbilling::RegisterAreaHandlers();
}

// A fresh install with the client area and the console wired up.
inline void SetUpConsoleJourneys(const std::string& listenLines) {
  SetUpClientArea(listenLines);
  zdbilling::RegisterAreaHandlers();
}

// The administrator's sign-in and second password, and no failed attempts
// counted from earlier tests.
inline void ResetJourneyAdmin() {
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE users SET password = ?, adminps = ? WHERE username = ?",
                                       {baselib::encryption::HashPassword(kJourneyAdminPassword),
                                        baselib::encryption::HashPassword(kJourneyAdminSecond), kJourneyAdmin}),
            "");
  ASSERT_EQ(baselib::mysql::ExecuteSql("DELETE FROM checklogin"), "");
}

// The parameters of a journey that signs in to the console.
inline nlohmann::json ConsoleSignIn() {
  return {{"username", kJourneyAdmin}, {"password", kJourneyAdminPassword}, {"aps", kJourneyAdminSecond}};
}

}  // namespace zdtest
