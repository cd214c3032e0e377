// The least a Qt 6 program does to show a window with the program's menus:
// an application object, a main window whose menu bar holds the same menu
// titles with a few items each, shown at once.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    for (const char* title : {"Kelv Desk", "File", "Edit", "Window", "Help"}) {
        QMenu* menu = window.menuBar()->addMenu(title);
        for (const char* item : {"New", "Open...", "Close", "Save"})
            menu->addAction(item);
    }
    window.resize(400, 300);
    window.show();
    return app.exec();
}
