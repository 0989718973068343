// quillbox: the desktop companion of the QTX-212 voice recorder.

#include "app/startup.h"

int main(int argc, char** argv) { return qbox::gui::runQuillbox(argc, argv); }
