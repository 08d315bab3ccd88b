#include "app/app.hpp"
#include "platform/gtk/gtk_backend.hpp"

// Hands the command line to the GTK builder and runs the application.
int main(int argc, char** argv) {
    auto builder = zano::gtk::make_builder(argc, argv);
    return zano::app::run(*builder);
}
