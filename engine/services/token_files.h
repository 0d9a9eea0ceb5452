// The data directory (set once) and the three token files in it: "token.json", "drema_token.json"
// and "google_refresh.json". Files are written atomically (temp file, fsync, rename, fsync of the
// directory), owner-only, and never opened through a symbolic link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/bridge/records.h"

namespace plumo::services {

inline constexpr const char* kTokenFile = "token.json";
inline constexpr const char* kDremaTokenFile = "drema_token.json";
inline constexpr const char* kGoogleRefreshFile = "google_refresh.json";

// Only the first call takes effect.
void setDataDir(const std::string& dir);
std::optional<std::string> tokenPath(const char* file);

// Loads with the expiry test (an expired or undecodable token file is removed).
std::optional<std::string> loadAccountToken(const char* file);
void saveAccountToken(const char* file, const std::string& token);

std::optional<std::string> load_google_refresh();
void save_google_refresh(const std::string& token);

// Makes the parent 0700 and replaces `path` atomically by a 0600 file with `bytes`; "" on success.
std::string write_private_file(const std::string& path, std::string_view bytes);

bool token_expired(std::string_view token);
std::optional<bridge::UserInfoDto> auth_decode_jwt(std::string_view token);

}  // namespace plumo::services
