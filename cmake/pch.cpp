// The unit the shared precompiled header is made for (cmake/VelkPch.cmake); it holds nothing itself.
