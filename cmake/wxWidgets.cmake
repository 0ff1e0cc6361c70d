# wxWidgets, found once for the whole tree, as two targets the window
# folders link to:
#   kestrune_wx_core     the GUI core (and base)
#   kestrune_wx_webview  the core and the web view, for the browser pane only
# The batch logic and the platform folders link neither.

find_package(Threads REQUIRED)

# Each find_package call sets wxWidgets_LIBRARIES for the components it asks
# for, so the core is asked for alone first: nothing but the browser pane
# should link the web engine.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
add_library(kestrune_wx_core INTERFACE)
target_include_directories(kestrune_wx_core SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(kestrune_wx_core INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(kestrune_wx_core INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(kestrune_wx_core INTERFACE ${wxWidgets_LIBRARIES} Threads::Threads)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
add_library(kestrune_wx_webview INTERFACE)
target_include_directories(kestrune_wx_webview SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(kestrune_wx_webview INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(kestrune_wx_webview INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(kestrune_wx_webview INTERFACE ${wxWidgets_LIBRARIES} Threads::Threads)
