# quorvel_embed_assets(<target> <dist-folder>)
# Builds the embed tool and adds a generated source to <target> that holds
# every file of <dist-folder> (Brotli-compressed) as the asset table. Without
# a built front end a one-page placeholder is embedded, so the native build
# never needs npm.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

function(quorvel_embed_assets target dist)
  if(NOT TARGET quorvel_embed_assets_tool)
    add_executable(quorvel_embed_assets_tool ${CMAKE_SOURCE_DIR}/cmake/tools/embed_assets.cpp)
    target_link_libraries(quorvel_embed_assets_tool PRIVATE PkgConfig::BROTLI)
  endif()
  if(EXISTS "${dist}/index.html")
    set(source_dir "${dist}")
  else()
    message(STATUS "Front end not built (${dist}); embedding a placeholder page")
    set(source_dir "${CMAKE_SOURCE_DIR}/cmake/placeholder")
  endif()
  # Re-globbed on every build, so a rebuilt front end is picked up.
  file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS "${source_dir}/*")
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp")
  set(out_bin "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.bin")
  add_custom_command(
    OUTPUT ${out_cpp} ${out_bin}
    COMMAND quorvel_embed_assets_tool "${source_dir}" ${out_cpp} ${out_bin}
    DEPENDS quorvel_embed_assets_tool ${asset_files}
    COMMENT "Embedding the front-end assets from ${source_dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_bin})
endfunction()
