# Installation and packages. Linux: `cmake --install` into any prefix, and CPack makes the Debian
# package `velnor` (prefix /usr: the plug-in in lib/vst and lib/lxvst, velnor-render in bin, its
# manual page, the guides and the demo). Windows: CPack makes a zip with the DLL of this build
# and, when it has been built, the other architecture's DLL. tools/package.sh drives both.
if(VELNOR_FUZZ)
    return() # sanitizer builds of the fuzz targets only: nothing to install
endif()
set(VELNOR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VELNOR_GUIDES ${PROJECT_SOURCE_DIR}/docs/renderer.md ${PROJECT_SOURCE_DIR}/docs/envelopes.md
    ${PROJECT_SOURCE_DIR}/docs/register-log.md)
file(GLOB VELNOR_GUIDE_PICTURES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/pictures/*.png)
set(VELNOR_DEMO_FILES ${PROJECT_SOURCE_DIR}/examples/demo_bank.fxb
    ${PROJECT_SOURCE_DIR}/examples/demo_song.mid ${PROJECT_SOURCE_DIR}/examples/two_notes.mid)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VENDOR Orvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-bit shift-register instrument (VST 2.4 plug-in)")
set(CPACK_PACKAGE_CONTACT
    "VELNOR maintainers <maintainers@users.noreply.c-seed-3355391c.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(NOT WIN32)
    install(TARGETS velnor LIBRARY DESTINATION lib/vst PERMISSIONS OWNER_READ OWNER_WRITE
        GROUP_READ WORLD_READ)
    # Hosts scan either folder; one file, so both always hold the same build.
    install(CODE "
        set(lxvst \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lxvst\")
        file(MAKE_DIRECTORY \"\${lxvst}\")
        file(CREATE_LINK ../vst/velnor.so \"\${lxvst}/velnor.so\" SYMBOLIC)
        message(STATUS \"Installing: \${lxvst}/velnor.so -> ../vst/velnor.so\")")
    if(TARGET velnor-render)
        install(TARGETS velnor-render RUNTIME DESTINATION bin)
        # Debian wants manual pages and changelogs compressed, without a time stamp.
        find_program(GZIP_PROGRAM gzip REQUIRED)
        set(packed ${CMAKE_BINARY_DIR}/packaging)
        add_custom_command(OUTPUT ${packed}/velnor-render.1.gz ${packed}/changelog.Debian.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${packed}
            COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/velnor-render.1
                > ${packed}/velnor-render.1.gz
            COMMAND ${GZIP_PROGRAM} -9nc ${VELNOR_PACKAGING_DIR}/changelog.Debian
                > ${packed}/changelog.Debian.gz
            DEPENDS ${PROJECT_SOURCE_DIR}/docs/velnor-render.1
                ${VELNOR_PACKAGING_DIR}/changelog.Debian
            VERBATIM)
        add_custom_target(velnor-packaging-files ALL
            DEPENDS ${packed}/velnor-render.1.gz ${packed}/changelog.Debian.gz)
        install(FILES ${packed}/velnor-render.1.gz DESTINATION share/man/man1)
        install(FILES ${packed}/changelog.Debian.gz DESTINATION share/doc/velnor)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VELNOR_GUIDES}
        ${VELNOR_PACKAGING_DIR}/copyright DESTINATION share/doc/velnor)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/editor.png DESTINATION share/doc/velnor)
    install(FILES ${VELNOR_GUIDE_PICTURES} DESTINATION share/doc/velnor/pictures)
    install(FILES ${VELNOR_DEMO_FILES} DESTINATION share/velnor)

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The synopsis comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VELNOR is a VST 2.4 instrument for Linux hosts: a one-bit voice in which the
sounding note sets a timer and a small wave pattern rotates through an 8-bit
shift register. Its 128 programs are each four short envelope texts (volume,
arpeggio, pitch, wave) stepped at 60 Hz. The register stream can be logged as
assembler source, a C header or binary data for replay on other hardware.
.
The package holds the plug-in (in /usr/lib/vst and /usr/lib/lxvst), the
command-line renderer velnor-render (MIDI file to WAV and register log), the
guides and a demo song with its bank.")
else()
    # The zip: x64/velnor.dll and x86/velnor.dll, whichever builds exist.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(arch x64)
        set(other x86)
        set(otherPreset win32)
    else()
        set(arch x86)
        set(other x64)
        set(otherPreset win64)
    endif()
    set(VELNOR_OTHER_WINDOWS_DLL ${PROJECT_SOURCE_DIR}/build/${otherPreset}/bin/velnor.dll CACHE
        FILEPATH "the other architecture's velnor.dll, added to the zip when it exists")
    install(FILES $<TARGET_FILE:velnor> DESTINATION ${arch})
    # Looked for at packaging time, so it may be built after this one is configured.
    install(CODE "
        if(EXISTS \"${VELNOR_OTHER_WINDOWS_DLL}\")
            file(INSTALL \"${VELNOR_OTHER_WINDOWS_DLL}\"
                DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${other}\")
        endif()")
    install(FILES ${VELNOR_PACKAGING_DIR}/README-Windows.txt DESTINATION .)
    install(FILES ${VELNOR_GUIDES} DESTINATION docs)
    install(FILES ${VELNOR_GUIDE_PICTURES} DESTINATION docs/pictures)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/demo_bank.fxb
        ${PROJECT_SOURCE_DIR}/examples/demo_song.mid DESTINATION demo)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows)
    set(CPACK_STRIP_FILES OFF) # the host's strip cannot read PE files
endif()
include(CPack)
