#pragma once
// The product groups of one type: the bulk editor of the type's group table,
// the editor of one group and the deletion of an empty group. Actions of the
// products page; they answer the reply and clear the front site's cache.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// at=editpgs: the parallel lists id, name, sort and public, one entry per
// row of the page's group table (id "0" adds a group).
std::string EditProductGroups(ResponseWriter& w, Request& r);
// at=editpg: name, sort, public and remark of one group.
std::string EditProductGroup(ResponseWriter& w, Request& r);
// at=delpg: deletes a group that holds no product.
std::string DeleteProductGroup(ResponseWriter& w, Request& r);

}  // namespace rAdmin
