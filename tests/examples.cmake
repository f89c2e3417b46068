# The example files are what examples/make_demo.py makes from the built instrument's factory bank:
# a change of the factory presets that moves them fails here until the script is run again.
if(NOT WIN32 AND TARGET velnor-render)
    add_test(NAME examples_reproduce
        COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/examples/make_demo.py --check
            --render $<TARGET_FILE:velnor-render>)
endif()
