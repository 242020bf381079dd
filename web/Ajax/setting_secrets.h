#pragma once
// Settings shown to a browser never carry credentials: the members of a
// settings JSON that hold passwords, app keys, API keys, private keys,
// secrets or tokens are blanked, and so is the whole value of a system
// setting whose name says it is such a key (appkey, apikey).
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"

namespace Ajax {

// True when a member or setting name says it holds a credential.
bool IsSecretName(const std::string& name);

// The JSON object text with every credential member (at any depth) set to
// "". A text that is not a JSON object, or holds no such member, comes back
// unchanged.
std::string BlankSecretMembers(const std::string& jsonText);

// The top-level credential members of a JSON object text that hold a value:
// the ones a form blanked by BlankSecretMembers shows as "stored".
std::vector<std::string> StoredSecretNames(const std::string& jsonText);

// The posted settings object with each credential member (at any depth of
// objects) that was posted as "" given its stored value back: a form shows
// a stored credential empty, and leaving it empty keeps it. A non-empty
// posted value replaces the stored one. When either text is not a JSON
// object, or nothing is taken over, the posted text comes back unchanged.
std::string KeepStoredSecrets(const std::string& postedJson, const std::string& storedJson);

// Blanks the credentials of settings rows in place: the columns value and
// config (and a type-0 row's whole value when its ename is a credential name).
void BlankSecretColumns(baselib::mysql::Table& table);

}  // namespace Ajax
