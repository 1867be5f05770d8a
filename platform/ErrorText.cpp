/*
 * Maps errno values a user can act on to Russian texts, grouping ENOSPC with EDQUOT and EACCES
 * with EPERM; any other value gets strerror's text.
 */
#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>

std::string ErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "нет места на диске";
    case EACCES:
    case EPERM:
        return "нет доступа";
    case EROFS:
        return "файловая система только для чтения";
    default:
        return std::strerror(error);
    }
}
