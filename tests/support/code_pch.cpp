// The translation unit that carries the precompiled standard and Windows
// headers of the areas' code (cmake/VogBuild.cmake); it has no code of its own.
