#pragma once

#include <QApplication>
#include <QTest>

#include <curl/curl.h>

#include "gui/app/application.h"
#include "gui/app/skins.h"

// A Qt Test main for the window suites: libcurl is set up before any thread starts, and
// the application gets the style, font and skin the program itself starts with, so a
// caption that would be clipped on screen is clipped in the tests too.
#define TARVELO_WINDOW_TEST_MAIN(TestClass)                 \
    int main(int argc, char** argv)                         \
    {                                                       \
        curl_global_init(CURL_GLOBAL_DEFAULT);              \
        QApplication app(argc, argv);                       \
        tarvelo::PrepareApplication(app);                   \
        tarvelo::ApplySkin(tarvelo::kDefaultSkin);          \
        TestClass test;                                     \
        const int result = QTest::qExec(&test, argc, argv); \
        curl_global_cleanup();                              \
        return result;                                      \
    }
