#pragma once
// Connects the packages of the areas to each other at start-up: the module
// callbacks and plug-in loader into /process, the AJAX endpoints into the
// console shell and the front-site engine.
namespace zdbilling {

void RegisterAreaHandlers();

}  // namespace zdbilling
