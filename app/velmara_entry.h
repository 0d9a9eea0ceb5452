// Velmara's entry point, called by plumo_shell once its window exists.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// window: the runner's GtkWindow; argc/argv: the arguments after the program name, passed on unread.
int velmara_main(void* window, int argc, char** argv);

#ifdef __cplusplus
}
#endif
