// The translation unit that carries the test programs' precompiled GoogleTest
// headers (cmake/VogBuild.cmake); it has no code of its own.
