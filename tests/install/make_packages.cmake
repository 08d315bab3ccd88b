# Makes the release artefacts into OUTPUT, emptied first so that the tests see this build's alone.
#   cmake -DCPACK=cpack -DCONFIG=CPackConfig.cmake -DOUTPUT=dir -P make_packages.cmake
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
