# The Node.js and npm that build the interface and run its tests. When the machine's Node.js is older than the
# interface's lock file allows, scripts/setup installs one of the project's own into .node/; that one, when it is
# there, comes first. Both are looked up again at every configure, not kept in the cache, so that a build folder
# configured before setup installed .node/ takes it up.
#
# NODE_EXECUTABLE, NPM_EXECUTABLE: the programs found.
# QUILLON_NODE_PATH: an environment modification (for `cmake -E env --modify` and the ENVIRONMENT_MODIFICATION
# test property) that puts the folder of that Node.js first on PATH. Every command that runs node or npm needs
# it: npm's scripts, npm itself when it comes from .node/, and the interface's tools start `node` from PATH
# (#!/usr/bin/env node), and that must be the same Node.js.
set(QUILLON_NODE_BIN_DIR ${PROJECT_SOURCE_DIR}/.node/node_modules/.bin)
unset(NODE_EXECUTABLE CACHE)
unset(NPM_EXECUTABLE CACHE)
find_program(NODE_EXECUTABLE node HINTS ${QUILLON_NODE_BIN_DIR} NO_CACHE REQUIRED)
find_program(NPM_EXECUTABLE npm HINTS ${QUILLON_NODE_BIN_DIR} NO_CACHE REQUIRED)
get_filename_component(quillon_node_dir ${NODE_EXECUTABLE} DIRECTORY)
set(QUILLON_NODE_PATH "PATH=path_list_prepend:${quillon_node_dir}")

# A Node.js too old for the lock file fails the interface's build with an error that does not say why: say it here.
# scripts/node-fits exits 1 for a version that does not fit; any other failure (no python3 yet) leaves the check
# to the build.
set(quillon_ui_lock ${PROJECT_SOURCE_DIR}/ui/package-lock.json)
execute_process(COMMAND ${NODE_EXECUTABLE} --version OUTPUT_VARIABLE quillon_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/node-fits ${quillon_ui_lock} ${quillon_node_version}
                RESULT_VARIABLE quillon_node_fits OUTPUT_QUIET ERROR_QUIET)
if(quillon_node_fits EQUAL 1)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/node-fits ${quillon_ui_lock}
                  OUTPUT_VARIABLE quillon_node_needed OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(FATAL_ERROR "The interface's tools need Node.js ${quillon_node_needed}; ${NODE_EXECUTABLE} is "
                      "${quillon_node_version}. scripts/setup installs one that fits into .node/.")
endif()
