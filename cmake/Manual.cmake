# voq73_manual(TARGET PROGRAM): the manual page PROGRAM(1) and the bash
# completion of PROGRAM, written at build time by the built program itself
# from the options it parses (`PROGRAM --man`, `PROGRAM --completion bash`),
# so they cannot drift from its --help; installed, the page gzipped as Debian
# keeps them.
function(voq73_manual target program)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  set(completion ${CMAKE_BINARY_DIR}/completions/${program})
  add_custom_command(
    OUTPUT ${page} ${page}.gz ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/completions
    COMMAND sh -c "\"$1\" --man > \"$2\" && gzip -9nc \"$2\" > \"$2.gz\" && \"$1\" --completion bash > \"$3\""
            sh $<TARGET_FILE:${target}> ${page} ${completion}
    DEPENDS ${target}
    COMMENT "Writing the manual page and the completion of ${program}"
    VERBATIM)
  add_custom_target(${target}_manual ALL DEPENDS ${page} ${page}.gz ${completion})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endfunction()
