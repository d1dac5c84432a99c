# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# cmake -P tests/preset-needs.cmake: for tests/all.sh, a line for each
# workflow preset of CMakePresets.json, in its order: its name and what its
# configure preset says the run needs, in its vendor field:
# "vendor": {"wpipe": {"needs": "WORD..."}} (all.sh says what a WORD is).
# A configure preset that says nothing, or a file this cannot read, stops
# it with an error.
cmake_minimum_required(VERSION 3.19)
set(file ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json)
file(READ ${file} json)

# wpipe_json(VAR KEY...): in VAR, the member at KEY... of the file.
function(wpipe_json var)
  string(JSON v ERROR_VARIABLE err GET "${json}" ${ARGN})
  if(err)
    message(FATAL_ERROR "${file}: ${err}")
  endif()
  set(${var} "${v}" PARENT_SCOPE)
endfunction()

string(JSON flows ERROR_VARIABLE err LENGTH "${json}" workflowPresets)
if(err OR flows EQUAL 0)
  message(FATAL_ERROR "${file}: no workflow presets ${err}")
endif()
string(JSON configs ERROR_VARIABLE err LENGTH "${json}" configurePresets)
if(err)
  message(FATAL_ERROR "${file}: ${err}")
endif()
math(EXPR flows "${flows} - 1")
math(EXPR configs "${configs} - 1")
set(out "")
foreach(i RANGE ${flows})
  wpipe_json(name workflowPresets ${i} name)
  # A workflow's first step is its configure preset.
  wpipe_json(config workflowPresets ${i} steps 0 name)
  set(needs "")
  foreach(j RANGE ${configs})
    wpipe_json(n configurePresets ${j} name)
    if(n STREQUAL config)
      string(JSON needs ERROR_VARIABLE err GET "${json}" configurePresets ${j} vendor wpipe needs)
      break()
    endif()
  endforeach()
  if(needs STREQUAL "" OR needs MATCHES "NOTFOUND$")
    message(FATAL_ERROR "${file}: configure preset ${config} (of workflow ${name}) says "
      "nothing of what it needs (\"vendor\": {\"wpipe\": {\"needs\": ...}})")
  endif()
  string(APPEND out "${name} ${needs}\n")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${out}")
