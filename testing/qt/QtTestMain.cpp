#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests that serve the port need an event loop on the main thread.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
