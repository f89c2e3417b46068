# The host side of the binary interface, shared by velnor-info, the host tests and the host
# benchmark: header-only, it loads a plug-in library; of the instrument's code it uses only the
# binary interface (vst/aeffect.h).
velnor_library(velnor_host FOLDERS host DEPENDS velnor_vst ${CMAKE_DL_LIBS})
