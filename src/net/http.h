#pragma once
// The HTTP operations. Each is one synchronous exchange on the calling thread with nothing shared
// between calls. Addresses are "host/path" without a scheme; a flag picks HTTPS on 443 or HTTP on
// 80. Results: 0 success; an HTTP status other than 200/206; a WinHTTP or system error number
// (1 when there is none); 2 for an HTML page from the text fetch.
#include <cstdint>
#include <string>

using HttpResult = uint32_t;

// Size of the file at hostPath + pathSuffix, from the Content-Length of a GET whose body is not
// read. HTTPS only when useHttps is 1.
HttpResult QueryRemoteFileSize(uint64_t& size, int useHttps, const std::string& hostPath,
                               const std::string& pathSuffix);

// Downloads hostPath + pathSuffix to localPath in up to four attempts, all over HTTPS unless the
// deployment allows plain HTTP after the first. The file is written beside localPath, under
// localPath + ".part", and renamed to localPath once complete; resumeExisting 1 continues that
// sibling, 0 starts it afresh. A size the target filesystem cannot hold gives ERROR_DISK_FULL.
HttpResult DownloadFile(int resumeExisting, const std::string& hostPath,
                        const std::string& pathSuffix, const std::string& localPath,
                        uint64_t expectedSize);

// Fetches a small text document (at most 26000 bytes).
HttpResult HttpGetText(std::string& out, int useHttps, const std::string& hostPath,
                       const std::string& pathSuffix);

// Posts a body; non-empty extraHeaders replace the form content type.
HttpResult HttpPostForm(int useHttps, std::string& out, const std::string& hostPath,
                        const std::string& body, const std::string& extraHeaders);

// Posts one telemetry record to the collector.
HttpResult PostActionLog(int testMode, const std::string& jsonText, std::string& answer);

// ASCII bytes unchanged; every byte of 0x80 and above as %XX (upper-case hex).
std::string UrlEncodeUtf8(const std::string& text);

// Creates the folders of a file path (the last component is the file).
bool EnsureDirectoryPath(const std::string& filePath);

// Ends this user's programs that run the very file at the path (a program that merely has the
// same name is left alone).
void TerminateProcessByImageName(const std::string& filePath);
