#pragma once

#include <QApplication>
#include <QTest>

#include <curl/curl.h>

#include "app/application.h"

// A Qt Test main for the main window's suites: libcurl is set up before any thread
// starts, and the application gets the style and font the program itself uses.
#define TARVELO_MAIN_WINDOW_TEST_MAIN(TestClass)             \
    int main(int argc, char** argv)                          \
    {                                                        \
        curl_global_init(CURL_GLOBAL_DEFAULT);               \
        QApplication app(argc, argv);                        \
        tarvelo::PrepareApplication(app);                    \
        TestClass test;                                      \
        return QTest::qExec(&test, argc, argv);              \
    }
