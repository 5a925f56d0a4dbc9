# tarvik_embed(<sources-var> <symbol> <file>): a source that holds the file's
# bytes between the C symbols tarvik_embed_<symbol> and tarvik_embed_<symbol>_end.
function(tarvik_embed sources_var symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embed_${symbol}.cpp)
  set(TARVIK_EMBED_SYMBOL ${symbol})
  set(TARVIK_EMBED_FILE ${file})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/embed.cpp.in ${out} @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  set(${sources_var} ${${sources_var}} ${out} PARENT_SCOPE)
endfunction()
