// Asio's compiled parts, once for the whole program: every other file includes only its declarations
// (BOOST_ASIO_SEPARATE_COMPILATION), which keeps their implementation out of each translation unit.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
