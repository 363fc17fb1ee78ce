// The few functions of GDAL's C API a load uses, declared here rather than
// taken from libgdal-dev's headers (docs/decisions.md): the C API is stable
// across GDAL's releases, and its handles are opaque pointers.
#pragma once

#include <cstdint>
#include <string>

namespace load {

using gdal_handle = void *;

// The values of GDAL's own enumerations that a load relies on.
inline constexpr unsigned gdal_of_update = 0x01, gdal_of_vector = 0x04, gdal_of_verbose_error = 0x40;
// GDAL's error codes are zero for success, so a result such as OGR_L_CreateFeature's has to be
// compared with this and not tested as a truth value. OGR_F_IsFieldSetAndNotNull, also an int,
// goes the other way: there zero means no.
inline constexpr int ogr_none = 0;                                  // OGRERR_NONE
// Not the whole enumeration: OGR_Fld_GetType can also give numbers without a name here, such as 2
// for a real or 9 for a date, so code that chooses by type needs a branch for the rest.
inline constexpr int oft_integer = 0, oft_string = 4, oft_date_time = 11, oft_integer64 = 12; // OGRFieldType
// The type of a layer without geometry. It differs from 0, which GDAL gives for a layer whose
// geometry type is unknown or mixed.
inline constexpr uint32_t wkb_none = 100;
// Little-endian byte order, the second argument of OGR_G_ExportToIsoWkb, whose buffer must hold at
// least the bytes OGR_G_WkbSize gives for the same geometry.
inline constexpr int wkb_ndr = 1;
// The classes rise with severity (a warning is 2), so a test for failure is "at least this".
// CPLGetLastErrorType keeps an earlier call's class until CPLErrorReset or a newer error replaces
// it; a reset before the call in question keeps an old failure from being taken for its own.
inline constexpr int cpl_failure = 3; // CE_Failure; CE_Fatal after it
// Flat, two-dimensional codes. A layer's type may carry Z or M as well, and then equals none of
// these until OGR_GT_Flatten strips them: a measured point is 2001 and flattens to 1.
inline constexpr uint32_t wkb_point = 1, wkb_line_string = 2, wkb_polygon = 3, wkb_multi_point = 4;

// Each entry is a return type, a name and a parenthesised argument list; the parentheses keep the
// list's commas from splitting it into more macro arguments. The struct below and load_gdal both
// expand the list, so a new function needs one entry here and nothing else. The name must be the
// library's exported symbol, letter for letter, since load_gdal looks it up as text, and one that
// does not resolve makes the whole load fail. Nothing checks the types against the library: a
// wrong signature still compiles and resolves, and the call is then undefined behaviour.
#define PELVORN_GDAL_FUNCTIONS(X)                                                                  \
    X(void, RegisterOGRShape, (void))                                                              \
    X(void, RegisterOGRGeoPackage, (void))                                                         \
    X(gdal_handle, GDALOpenEx,                                                                     \
      (const char *, unsigned, const char *const *, const char *const *, const char *const *))     \
    X(void, GDALClose, (gdal_handle))                                                              \
    X(int, GDALDatasetGetLayerCount, (gdal_handle))                                                \
    X(gdal_handle, GDALDatasetGetLayer, (gdal_handle, int))                                        \
    X(gdal_handle, OGR_L_GetLayerDefn, (gdal_handle))                                              \
    X(uint32_t, OGR_L_GetGeomType, (gdal_handle))                                                  \
    X(gdal_handle, OGR_L_GetNextFeature, (gdal_handle))                                            \
    X(int, OGR_FD_GetFieldCount, (gdal_handle))                                                    \
    X(gdal_handle, OGR_FD_GetFieldDefn, (gdal_handle, int))                                        \
    X(const char *, OGR_Fld_GetNameRef, (gdal_handle))                                             \
    X(int, OGR_F_IsFieldSetAndNotNull, (gdal_handle, int))                                         \
    X(const char *, OGR_F_GetFieldAsString, (gdal_handle, int))                                    \
    X(double, OGR_F_GetFieldAsDouble, (gdal_handle, int))                                          \
    X(int64_t, OGR_F_GetFieldAsInteger64, (gdal_handle, int))                                      \
    X(int, OGR_Fld_GetType, (gdal_handle))                                                         \
    X(gdal_handle, OGR_F_StealGeometry, (gdal_handle))                                             \
    X(int64_t, OGR_F_GetFID, (gdal_handle))                                                        \
    X(void, OGR_F_Destroy, (gdal_handle))                                                          \
    X(int, OGR_G_WkbSize, (gdal_handle))                                                           \
    X(int, OGR_G_ExportToIsoWkb, (gdal_handle, int, unsigned char *))                              \
    X(gdal_handle, OGR_G_ForceToMultiPolygon, (gdal_handle))                                       \
    X(gdal_handle, OGR_G_ForceToMultiLineString, (gdal_handle))                                    \
    X(void, OGR_G_DestroyGeometry, (gdal_handle))                                                  \
    X(uint32_t, OGR_GT_Flatten, (uint32_t))                                                        \
    X(int, OGR_GT_HasZ, (uint32_t))                                                                \
    X(int, OGR_GT_HasM, (uint32_t))                                                                \
    X(gdal_handle, VSIFOpenL, (const char *, const char *))                                        \
    X(size_t, VSIFReadL, (void *, size_t, size_t, gdal_handle))                                    \
    X(int, VSIFSeekL, (gdal_handle, uint64_t, int))                                                \
    X(uint64_t, VSIFTellL, (gdal_handle))                                                          \
    X(int, VSIFCloseL, (gdal_handle))                                                              \
    X(gdal_handle, GDALGetDriverByName, (const char *))                                            \
    X(gdal_handle, GDALCreate, (gdal_handle, const char *, int, int, int, int, char **))           \
    X(int, GDALDatasetStartTransaction, (gdal_handle, int))                                        \
    X(int, GDALDatasetCommitTransaction, (gdal_handle))                                            \
    X(int, GDALDatasetRollbackTransaction, (gdal_handle))                                          \
    X(gdal_handle, GDALDatasetCreateLayer, (gdal_handle, const char *, gdal_handle, uint32_t, char **)) \
    X(gdal_handle, GDALDatasetGetLayerByName, (gdal_handle, const char *))                         \
    X(gdal_handle, GDALDatasetExecuteSQL, (gdal_handle, const char *, gdal_handle, const char *))  \
    X(void, GDALDatasetReleaseResultSet, (gdal_handle, gdal_handle))                               \
    X(int, OGR_L_CreateField, (gdal_handle, gdal_handle, int))                                     \
    X(int, OGR_L_CreateFeature, (gdal_handle, gdal_handle))                                        \
    X(int, OGR_L_SyncToDisk, (gdal_handle))                                                        \
    X(gdal_handle, OGR_F_Create, (gdal_handle))                                                    \
    X(int, OGR_F_SetFrom, (gdal_handle, gdal_handle, int))                                         \
    X(int, OGR_F_SetGeometryDirectly, (gdal_handle, gdal_handle))                                  \
    X(gdal_handle, OGR_Fld_Create, (const char *, int))                                            \
    X(void, OGR_Fld_Destroy, (gdal_handle))                                                        \
    X(gdal_handle, OGR_G_ForceTo, (gdal_handle, uint32_t, char **))                                \
    X(uint32_t, OGR_GT_SetModifier, (uint32_t, int, int))                                          \
    X(gdal_handle, OSRNewSpatialReference, (const char *))                                         \
    X(int, OSRImportFromEPSG, (gdal_handle, int))                                                  \
    X(void, OSRRelease, (gdal_handle))                                                             \
    X(void, CPLErrorReset, (void))                                                                 \
    X(void, CPLSetConfigOption, (const char *, const char *))                                      \
    X(int, CPLGetLastErrorType, (void))                                                            \
    X(const char *, CPLGetLastErrorMsg, (void))

// load_gdal fills one static instance and returns its address only when every pointer has
// resolved, so a caller given a non-null result can call any member without testing it. The
// deleters in engine.h keep a pointer to the struct they are given, which therefore has to outlive
// the handles they free.
struct gdal_api {
// The entry for GDALClose, for example, becomes void(*GDALClose)(gdal_handle) = nullptr; so a
// member is called just as the C function would be, g.GDALClose(h).
#define PELVORN_GDAL_POINTER(type, name, args) type(*name) args = nullptr;
    // No semicolon follows, since each expanded entry ends with its own.
    PELVORN_GDAL_FUNCTIONS(PELVORN_GDAL_POINTER)
#undef PELVORN_GDAL_POINTER
};

/// GDAL's functions, loaded on first use; null, with the reason in why
/// (naming the Debian package that brings the library), when it cannot be
/// had.
const gdal_api *load_gdal(std::string &why);

/// GDAL's last error message, or fallback when it has none.
std::string gdal_error(const gdal_api &g, const std::string &fallback);

} // namespace load
