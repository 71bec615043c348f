# scripts/setup.sh against stand-ins for dpkg-query, id and apt-get, so that
# each way it can end is seen without touching the machine's packages.
set(fake "${BUILD_DIR}/setup-check")
file(REMOVE_RECURSE "${fake}")
file(MAKE_DIRECTORY "${fake}")

# write_tool(name script): a stand-in command in the fake PATH.
function(write_tool name script)
    file(WRITE "${fake}/${name}" "#!/bin/sh\n${script}\n")
    file(CHMOD "${fake}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# check(what installed user apt status message): runs the set-up with every
# package `installed` or not, as `user` (0 for root), with apt-get doing `apt`.
function(check what installed user apt want_status want_message)
    if(installed)
        write_tool(dpkg-query "printf 'install ok installed'")
    else()
        write_tool(dpkg-query "exit 1")
    endif()
    write_tool(id "echo ${user}")
    write_tool(apt-get "${apt}")
    execute_process(COMMAND env "PATH=${fake}:$ENV{PATH}" bash "${SOURCE_DIR}/scripts/setup.sh" run
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL want_status)
        message(SEND_ERROR "${what}: status ${status}, not ${want_status}\n${out}${err}")
    endif()
    string(FIND "${out}${err}" "${want_message}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "${what}: no '${want_message}' in:\n${out}${err}")
    endif()
endfunction()

set(locked "echo 'E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)' >&2; exit 100")
check("nothing missing" TRUE 1000 "exit 1" 0 "")
check("not root" FALSE 1000 "exit 1" 1 "sudo apt-get install -y cmake")
check("apt's lock held" FALSE 0 "${locked}" 75
      "setup: another package manager is running (it holds apt's lock); try again once it has finished")
check("lock held while installing" FALSE 0 "[ \"$1\" = update ] || { ${locked}; }" 75
      "try again once it has finished")
check("apt-get failing otherwise" FALSE 0 "echo 'E: Unable to locate package cmake' >&2; exit 100" 1
      "setup: apt-get update failed")
check("installed" FALSE 0 "exit 0" 0 "setup: installing cmake")
file(REMOVE_RECURSE "${fake}")
