#pragma once
// Static files from a folder below the working directory: opened beneath
// that folder (OpenBeneath: no "..", encoded slash, NUL or symbolic link
// leads out of it), a media type table, If-Modified-Since with 304, single
// byte ranges, and no directory listings.
#include <string>
#include <string_view>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

// The media type of a file name by its extension; "" when unknown.
std::string MimeTypeByName(std::string_view name);

// Serves root + "/" + rest. root is a folder relative to the working
// directory (or absolute); rest is the decoded remainder of the path. Every
// failure answers "404 page not found". A non-empty forcedType replaces the
// type from the table.
void ServeFile(baselib::http::ResponseWriter& w, const baselib::http::Request& r, const std::string& root,
               std::string_view rest, const std::string& forcedType = "");

}  // namespace zdbilling
