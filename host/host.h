/*
 * Host operations seen by a plug-in.
 *
 * A plug-in is a module that exports one function, `main`, and reaches the
 * host only through the declarations below. Everything here is plain C so
 * that a module can be written in C or C++ and loaded by any host that
 * provides these symbols.
 *
 * Threads: unless a comment says otherwise, an operation may be called from
 * the message thread only (creation, free, message methods, dsp methods).
 * Perform routines call nothing from this header.
 */
#ifndef NORVAKIT_HOST_H
#define NORVAKIT_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- types */

typedef int32_t t_atom_long;  /* integer atom value */
typedef float t_atom_float;   /* float atom value; methods receive a double */
typedef intptr_t t_int;       /* one word of a 32-bit perform vector */

/* A generic routine pointer. The host casts it back to the exact signature
 * implied by the selector and argument types before calling it. */
typedef void (*method)(void);

/* Argument type codes of class_new and class_addmethod. */
enum {
  A_NOTHING = 0, /* end of the type list */
  A_LONG = 1,    /* one 32-bit integer */
  A_FLOAT = 2,   /* one float, passed as double */
  A_SYM = 3,     /* one symbol */
  A_GIMME = 8,   /* (selector, count, atoms) */
  A_CANT = 9     /* private: called by the host with its own arguments */
};

/* One interned text: gensym returns the same pointer for the same text. */
typedef struct symbol {
  const char *s_name;
} t_symbol;

/* A typed value of a message or of a creation argument list. */
typedef struct atom {
  short a_type; /* A_LONG, A_FLOAT or A_SYM */
  union {
    t_atom_long w_long;
    t_atom_float w_float;
    t_symbol *w_sym;
  } a_w;
} t_atom;

typedef struct host_class t_class; /* opaque: owned by the host */

/* Header of every record. Set by object_alloc; never written by plug-ins. */
typedef struct object {
  t_class *o_class;
  void *o_host; /* host bookkeeping */
} t_object;

/* Header of every signal record: first field of the record. */
enum { Z_NO_INPLACE = 1 }; /* bit of z_flags: outlets never share inlet memory */
typedef struct pxobject {
  t_object z_ob;
  short z_disabled; /* non-zero: perform routines return at once */
  short z_flags;    /* Z_NO_INPLACE and future bits; the plug-in may set them */
} t_pxobject;

/* One signal of the 32-bit chain, as passed to a dsp method. */
typedef struct signal {
  int32_t s_n;  /* block size in samples */
  float *s_vec; /* samples; an outlet may share an inlet's memory */
} t_signal;

/* 32-bit perform routine: w[1..count] are the words given to dsp_add(v);
 * it returns w + count + 1. */
typedef t_int *(*t_perfroutine)(t_int *w);

/* 64-bit perform routine. */
typedef void (*t_perfroutine64)(t_object *x, t_object *dsp64, double **ins,
                                long numins, double **outs, long numouts,
                                long sampleframes, long flags, void *userparam);

/* Routines the host calls back, by selector:
 *   creation  void *new(t_symbol *s, long argc, t_atom *argv)
 *   free      void free(void *x)
 *   "dsp"     void dsp(void *x, t_signal **sp, short *count)
 *             sp: inlets then outlets; count: connections per inlet
 *   "dsp64"   void dsp64(void *x, t_object *dsp64, short *count,
 *                        double samplerate, long maxvectorsize, long flags)
 *   "assist"  void assist(void *x, void *box, long kind, long index, char *s)
 *             kind ASSIST_INLET or ASSIST_OUTLET; s holds ASSIST_TEXT_MAX bytes
 *   "dblclick" void dblclick(void *x)
 *   A_LONG    void m(void *x, t_atom_long v)
 *   A_FLOAT   void m(void *x, double v)
 *   A_SYM     void m(void *x, t_symbol *s)
 *   A_GIMME   void m(void *x, t_symbol *s, long argc, t_atom *argv)
 *   none      void m(void *x)
 */
enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };
enum { ASSIST_TEXT_MAX = 512 }; /* size of the assist text buffer */

/* ------------------------------------------------------------- classes */

/* Creates a class. The type list after `type` ends with A_NOTHING; only
 * (A_GIMME, A_NOTHING) is supported for creation. Returns NULL on a bad
 * name. `menu` must be 0. */
t_class *class_new(const char *name, method newm, method freem, long size,
                   method menu, short type, ...);

/* Adds a method under `name`; the type list ends with A_NOTHING (0). At
 * most one typed argument list: a sequence of A_LONG/A_FLOAT/A_SYM, or one
 * A_GIMME, or one A_CANT. A later method with the same name replaces it. */
void class_addmethod(t_class *c, method m, const char *name, ...);

/* Marks a class as a signal class; call before class_register. */
void class_dspinit(t_class *c);

/* Registers a class in a name space; `gensym("box")` makes it creatable in
 * patches. Returns 0 on success. */
long class_register(t_symbol *name_space, t_class *c);

/* Lists a class name under a category of the object browser. */
void finder_addclass(const char *category, const char *classname);

/* --------------------------------------------------------------- objects */

/* One symbol per text; never freed. Thread-safe. */
t_symbol *gensym(const char *text);

/* Allocates a zeroed record of the class's size with its header set.
 * Returns NULL when memory is short. */
void *object_alloc(t_class *c);

/* Calls the class's free routine, then releases the record. For a creation
 * routine that must give up after object_alloc succeeded. */
void object_free(void *x);

/* Makes `count` signal inlets, leftmost 0; the ones right of 0 also take
 * messages (proxy_getinlet tells which). Call once, in creation. */
void z_dsp_setup(t_pxobject *x, long count);

/* Takes the object out of the audio chain; first call of a free routine.
 * Harmless on an object that was never set up. */
void z_dsp_free(t_pxobject *x);

/* Adds an outlet at the right; type "signal". Returns NULL on failure. */
void *outlet_new(void *x, const char *type);

/* Inlet (0 = leftmost) of the message being delivered to x on this thread. */
long proxy_getinlet(t_object *x);

/* Sends a message to a host object. The only one plug-ins use:
 *   object_method(dsp64, gensym("dsp_add64"), x, (t_perfroutine64)f,
 *                 (long)flags, (void *)userparam)
 * during a dsp64 call, which registers f as x's 64-bit perform routine. */
void *object_method(void *o, t_symbol *s, ...);

/* --------------------------------------------------------------- console */

/* One console line, printf-formatted; x names the sender (NULL: none).
 * The bytes are kept as they are; no character set is assumed. */
void object_error(t_object *x, const char *fmt, ...);
void object_post(t_object *x, const char *fmt, ...);
void post(const char *fmt, ...);

/* ---------------------------------------------------------------- memory */

/* A block of `size` bytes, or NULL when memory is short. */
char *sysmem_newptr(long size);
/* Releases a block from sysmem_newptr; NULL is ignored. */
void sysmem_freeptr(void *block);

/* ----------------------------------------------------------------- audio */

/* Sample rate of the audio chain, Hz. Thread-safe. */
float sys_getsr(void);

/* Registers a 32-bit perform routine during a dsp call. dsp_addv takes a
 * vector of `count` words that the host copies; dsp_add takes the words as
 * `count` t_int arguments. */
void dsp_addv(t_perfroutine f, long count, void **vector);
void dsp_add(t_perfroutine f, long count, ...);

/* ------------------------------------------------------------ inspection */

/* What an object is, as numbers, for tools that must not read console text.
 * A plug-in answers through the private method "inspect":
 *   long inspect(void *x, t_inspection *info)     (A_CANT)
 * called on the message thread. The caller zeroes the record and sets
 * `size` to the bytes it holds (sizeof(t_inspection)). The method returns 0
 * with the record filled, or 1 with nothing written when `size` is below
 * the record it fills: a caller built against an older, shorter record.
 * Fields are only ever added at the end, so a larger size is accepted.
 * Entries beyond the active counts are left as the caller set them.
 * Positions are in the plug-in's units (a default ring has radius 1). */
enum { INSPECT_MAX_HP = 64, INSPECT_MAX_SOURCES = 64 };

typedef struct inspection {
  int32_t size;          /* bytes of the record, set by the caller */
  int32_t coordinates;   /* 1 cartesian, 0 polar, 2 spherical */
  int32_t loudspeakers;  /* active loudspeakers */
  int32_t outlets;       /* signal outlets; those past the active ones carry 0 */
  int32_t sources;       /* 1, or poly.halmo~'s sources */
  int32_t interpolation; /* glide length, samples, >= 1 */
  int32_t muted;         /* 1: position signals ignored */
  float disc_radius;     /* orvel~'s central disc; 0 elsewhere */
  float offset;          /* the law's offset; 0 in orvel~ */
  float pad_;            /* keeps `mix` aligned; 0 */
  /* Weight of each source in an outlet's sum: with every source inlet fed
   * 1, outlet k = mix * sum of current[s][k]. 1 for one-source objects;
   * poly.halmo~'s 1/connected source inlets at the last compile (0: none). */
  double mix;
  float speaker[INSPECT_MAX_HP][3];    /* x, y, z of each active loudspeaker */
  float source[INSPECT_MAX_SOURCES][3]; /* x, y, z of each source */
  /* Per source and active loudspeaker: the gain its glide heads for, and
   * where the glide stands (written by the audio thread, read whole). */
  float target[INSPECT_MAX_SOURCES][INSPECT_MAX_HP];
  float current[INSPECT_MAX_SOURCES][INSPECT_MAX_HP];
  /* How a host drives the object without knowing its class. A module
   * built before these fields leaves them as the caller set them (0): one
   * source on inlet 0, placed in the plane, no count in its arguments. */
  int32_t numbered_sources; /* 1: source s (from 1) takes its signal on inlet s
                               and its place as "list s ..." on inlet 0;
                               0: one source, on inlet 0 */
  int32_t height;           /* 1: a place has a third coordinate (z or zenith) */
  int32_t hp_argument;      /* creation argument (from 1) that counts the
                               loudspeakers, one outlet each; 0: none */
  int32_t sources_argument; /* creation argument (from 1) that counts the
                               sources; 0: none */
} t_inspection;

#ifdef __cplusplus
}
#endif

#endif
