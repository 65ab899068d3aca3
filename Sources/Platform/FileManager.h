#pragma once
#include <QString>

// The desktop's file manager.
namespace FileManager {
// Shows the file selected in a file-manager window
// (org.freedesktop.FileManager1.ShowItems); without that service, opens the
// folder that holds it. Returns at once.
void reveal(const QString& filePath);
// Opens a folder in the file manager.
void openFolder(const QString& folderPath);
} // namespace FileManager
