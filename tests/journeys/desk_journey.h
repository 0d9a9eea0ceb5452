// What the desk's journeys share: the fake learning service beside the app, the environment that
// points the app at it, and a signed-in Google account's token files in the data directory.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/journeys/fake_drema_process.h"
#include "tests/journeys/journey.h"

namespace plumo::journey {

// A signed-in Google account ("Asha G") whose token lasts until 2100.
inline constexpr const char* kAccountToken =
    "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1OSIsIm5hbWUiOiJBc2hhIEciLCJwcm92aWRlciI6Imdvb2dsZSIsImV4cCI6NDEwMjQ0NDgwMH0.c2ln";

// A returning student's data directory holding the account's token in each of `files` (0600).
inline void seedAccount(const std::string& dataDir, std::initializer_list<const char*> files) {
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir + "/.plumo_initialized").close();
  for (const char* f : files) {
    const std::string path = dataDir + "/" + f;
    std::string body = std::string(f) == "google_refresh.json" ? R"({"refresh_token":"rt"})"
                                                               : "{\"token\":\"" + std::string(kAccountToken) + "\"}";
    std::ofstream(path) << body;
    ::chmod(path.c_str(), 0600);
  }
}

class DeskJourney : public Journey {
 protected:
  void SetUp() override {
    Journey::SetUp();
    std::vector<std::string> more;
    if (!moreRoutes.empty()) {
      more.push_back(home + "/more-routes.json");
      std::ofstream(more.back()) << moreRoutes;
    }
    std::string why;
    ASSERT_TRUE(service.start(home + "/fake-drema.log", why, more)) << why;
  }
  void TearDown() override {
    Journey::TearDown();
    service.stop();
  }
  // The service for the learning data and for the Google token refresh; no client id unless given.
  Env services(const std::string& clientId = "") {
    return {{"PLUMO_DREMA_URL", service.url()},
            {"PLUMO_GOOGLE_TOKEN_URL", service.url() + "/token"},
            {"PLUMO_GOOGLE_CLIENT_ID", clientId}};
  }

  // The desktop's default web browser: a script run with the page to open as "$1".
  void installBrowser(const std::string& body) {
    std::string script = home + "/browser.sh";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home + "/share/applications");
    std::ofstream(home + "/share/applications/journey-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Journey browser\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home + "/config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=journey-browser.desktop\n"
                                                  << "x-scheme-handler/http=journey-browser.desktop\n";
  }

  // Routes (the fixtures' JSON) the service answers over its recorded ones; set before SetUp.
  std::string moreRoutes;
  FakeDremaProcess service;
};

}  // namespace plumo::journey
